# An attachment is imported by the server id and the attachment id, joined by a slash. volume_id
# and device are read back, so the next plan shows no change.
terraform import ze5_volume_attachment.data 5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9/2f0c8c3e-5b1d-4c36-9a8e-1d2f3a4b5c6d
