# A cluster is imported by its name. flavor, image and cp_replicas cannot be learned from the
# factory and stay null: a configuration that sets any of them plans a replacement, so leave
# them out of the configuration of an imported cluster. version comes back as the factory
# spells it: write it so or leave it out (another spelling, even one that differs only in the
# leading "v", plans a replacement). worker_count and the autoscaling settings are read back,
# autoscaling_min and autoscaling_max only while the autoscaler runs (otherwise they stay null,
# and setting them plans an in-place update).
terraform import ze5_cluster.apps apps
