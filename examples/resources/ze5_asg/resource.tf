# A fleet of two to six web servers behind a load-balancer pool, probed over TCP, growing on a
# CPU alarm.
resource "ze5_asg" "web" {
  name   = "web"
  flavor = "m1.small"
  image  = "ubuntu-24.04"
  min    = 2
  max    = 6

  user_data = file("${path.module}/cloud-init.yaml")

  health_check_type = "tcp"
  health_check_port = 8080

  lb_pool_id          = "0b6a7c36-7f4e-4c55-9d7e-2f3c1e9b8a10"
  lb_pool_member_port = 8080

  scale_out_alarm  = "web-cpu-high"
  scale_in_alarm   = "web-cpu-low"
  cooldown_seconds = 600
}
