# A verification is imported by its exposure's id; it is dropped again unless the exposure's
# domain is verified. Its one argument, exposure_id, is the identifier, so the next plan shows
# no change.
terraform import ze5_edge_domain_verification.shop exp-4f1c2b
