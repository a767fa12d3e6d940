/*
 * Fills an imported state with just the request's id, as a string.
 */
#include "framework/resource.h"

namespace tf {

void ImportStatePassthroughID(const Path& path, const ImportStateRequest& req, ImportStateResponse& resp) {
  resp.state.SetAttribute(path, String(req.id), resp.diags);
}

}  // namespace tf
