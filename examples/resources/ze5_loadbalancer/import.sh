# A load balancer is imported by its Octavia id; the read fills in its listeners, members,
# health monitor and managed security group. internet_facing reads false until the next apply
# of a configuration that asks for it adopts the floating IP and exposure already there (the
# plan shows that as an in-place update).
terraform import ze5_loadbalancer.web 3f1c9a2e-7b4d-4e8a-9c21-6d5e0f8b7a14
