#include "desktop/operator/OperatorSetup.h"

namespace varno::desktop {

void installOperator(Desktop&) {}

}  // namespace varno::desktop
