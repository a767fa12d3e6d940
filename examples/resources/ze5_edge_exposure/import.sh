# An edge exposure is imported by its id; the custom domain and its claim come from the platform.
terraform import ze5_edge_exposure.web exp-4f1c2b
