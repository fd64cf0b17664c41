#pragma once

#include "base/error.h"
#include "documents/VRP_instance.h"

// Decodes the instance document: the bytes before the first NUL, a null
// pointer reading as the empty text. The input is neither changed nor kept.
// The reader walks the text in place up to that NUL, without a copy.
[[nodiscard]] Result<VehicleRoutingProblemInstance> deserializeInstance(const char* input);
