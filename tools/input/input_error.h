// The one kind of failure that bad input to the tool produces: it names the
// file and the line so that the user can go straight to the mistake. The
// tool reports it and exits with status 2. It is the text reader's own, so
// that a mistake the host's reader finds reaches the user as it is.
#pragma once

#include "host/text_reader.h"

namespace gearwind {

using InputError = host::InputError;

}  // namespace gearwind
