// The platform API client: include this one header to use the SDK.
#pragma once

#include "sdk/generated/groups.h"
#include "sdk/generated/models.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/configuration.h"
#include "sdk/runtime/errors.h"
#include "sdk/runtime/model.h"
#include "sdk/runtime/operation.h"
