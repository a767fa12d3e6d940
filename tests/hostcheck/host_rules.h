// The host's own checks on a provider's answers, written once for every test that plays host:
// the proposed new state the host computes before planning, "Provider produced invalid plan"
// (plan validity), and "Provider produced inconsistent result after apply" / "inconsistent
// final plan" (object compatibility). Each check returns the problems it found, empty when the
// host would accept the answer.
#pragma once

#include <string>
#include <vector>

#include "framework/schema.h"
#include "framework/value.h"

namespace hostcheck {

// Configuration values, except that a computed attribute whose configuration is null keeps its
// prior value; nested objects are matched to prior ones by index, key or configured content.
tf::Value ProposedNew(const tf::Schema& schema, const tf::Value& prior, const tf::Value& config);

// PlanResourceChange's answer against the prior state and configuration.
std::vector<std::string> AssertPlanValid(const tf::Schema& schema, const tf::Value& prior, const tf::Value& config,
                                         const tf::Value& planned);

// Every known value of `planned` must be unchanged in `actual`; null stays null and non-null
// stays non-null; set elements must correlate. Used for plan → apply result, and for a saved
// plan → the plan made again during apply.
std::vector<std::string> AssertObjectCompatible(const tf::Value& planned, const tf::Value& actual);

// An apply, read or import result: of the schema's type and without unknown values.
std::vector<std::string> AssertResultValid(const tf::Schema& schema, const tf::Value& result);

}  // namespace hostcheck
