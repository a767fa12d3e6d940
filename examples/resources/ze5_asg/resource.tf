# A fleet of two to six web servers behind a load-balancer pool, probed over TCP, growing on a
# CPU alarm. The pool and the two alarms are your own, made outside this configuration
# (ze5_loadbalancer does not report the ids of its pools): the pool's id comes in as a variable.
variable "web_pool_id" {
  type        = string
  description = "Id of the load-balancer pool the instances register in."
}

resource "ze5_asg" "web" {
  name   = "web"
  flavor = "m1.small"
  image  = "ubuntu-24.04"
  min    = 2
  max    = 6

  user_data = file("${path.module}/cloud-init.yaml")

  health_check_type = "tcp"
  health_check_port = 8080

  lb_pool_id          = var.web_pool_id
  lb_pool_member_port = 8080

  scale_out_alarm  = "web-cpu-high"
  scale_in_alarm   = "web-cpu-low"
  cooldown_seconds = 600
}
