#include "desktop/operator/OperatorSetup.h"

#include "desktop/operator/OperatorSide.h"

namespace varno::desktop {

void installOperator(Desktop& desktop) { new OperatorSide(desktop); }  // owned by the desktop

}  // namespace varno::desktop
