# A budget is imported by its budget id; the next refresh restores every attribute.
terraform import ze5_budget.monthly bud-1a2b3c
