# An edge exposure is imported by its id. Every argument comes from the platform, the custom
# domain and its claim included, with name and custom_domain in the platform's letters: write
# them so, or the next plan replaces the exposure (name) or updates it in place (custom_domain).
terraform import ze5_edge_exposure.web exp-4f1c2b
