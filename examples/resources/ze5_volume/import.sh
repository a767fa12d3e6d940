# A volume is imported by its id. Every argument is read back (description when the volume has
# one), so a configuration that matches the volume plans no change.
terraform import ze5_volume.data 2f0c8c3e-5b1d-4c36-9a8e-1d2f3a4b5c6d
