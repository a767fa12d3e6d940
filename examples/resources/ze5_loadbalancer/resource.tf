# A TCP load balancer in front of two web servers, its listener ports opened by the security
# group it manages, published on the internet through a floating IP and an edge exposure
# (the edge forwards HTTPS to the 443 listener).
resource "ze5_network" "app" {
  name = "app"
  cidr = "10.0.1.0/24"
}

resource "ze5_loadbalancer" "web" {
  name          = "web"
  description   = "front end"
  vip_subnet_id = ze5_network.app.subnet_ids[0]

  listeners = [
    { port = 80 },
    { port = 443 },
  ]
  members = [
    { address = "10.0.1.11", port = 8080 },
    { address = "10.0.1.12", port = 8080 },
  ]
  health_monitor = {
    delay       = 10
    max_retries = 5
  }

  internet_facing = true
}

output "web_hostname" {
  value = ze5_loadbalancer.web.public_hostname
}
