// Answers of the wrong shape for a working fake service: a one-shot rewrite of the JSON body a
// store answered with (another object's name, a field taken away, an empty object), for
// Server::Alter. The store has done its work all the same: a create did make the object.
//
//   api.Alter("GET", "/v1/clusters/kube-shp", fakes::Reshape([](json& b) { b["name"] = "kube-other"; }));
//   api.Alter("GET", path, fakes::WithBody("{}"));
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::fakes {

// The answer with its body parsed, passed through `edit` and written again; a body that is not
// JSON stays as it is.
inline std::function<Answer(Answer)> Reshape(std::function<void(nlohmann::json&)> edit) {
  return [edit = std::move(edit)](Answer a) {
    nlohmann::json body = nlohmann::json::parse(a.body, nullptr, false);
    if (body.is_discarded()) return a;
    edit(body);
    a.body = body.dump();
    return a;
  };
}

// The answer with its status kept and its body replaced by `body`.
inline std::function<Answer(Answer)> WithBody(std::string body) {
  return [body = std::move(body)](Answer a) {
    a.body = body;
    return a;
  };
}

}  // namespace ze5::fakes
