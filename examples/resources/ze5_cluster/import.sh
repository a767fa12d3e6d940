# A cluster is imported by its name. flavor, image and cp_replicas cannot be learned from the
# factory: leave them out of the configuration of an imported cluster, or it plans a replacement.
terraform import ze5_cluster.apps apps
