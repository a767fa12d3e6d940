# A budget is imported by its budget id. Every argument is read back, so the configuration that
# made it plans no change.
terraform import ze5_budget.monthly bud-1a2b3c
