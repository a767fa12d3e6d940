# A group is imported by its name. flavor, image and network_id then hold the factory's ids,
# health_check_type its spelling, and user_data (never reported) is null: a configuration that
# names the flavor or image otherwise, or sets user_data, plans a replacement. Write the ids the
# state shows and leave user_data out. Every other argument is read back.
terraform import ze5_asg.web web
