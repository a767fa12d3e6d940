# A group is imported by its name. The state then holds the factory's ids of the flavor, image
# and network, and no user_data: write the configuration of an imported group with those ids and
# without user_data, or it plans a replacement.
terraform import ze5_asg.web web
