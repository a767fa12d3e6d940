# A cluster with a fixed pool of three workers.
resource "ze5_cluster" "apps" {
  name         = "apps"
  version      = "v1.31.2"
  flavor       = "m1.large"
  worker_count = 3
}

# A cluster whose worker count belongs to the cluster autoscaler: leave worker_count unset and
# give the ceiling (the number quota admission charges).
resource "ze5_cluster" "batch" {
  name                = "batch"
  autoscaling_enabled = true
  autoscaling_min     = 0
  autoscaling_max     = 6
}
