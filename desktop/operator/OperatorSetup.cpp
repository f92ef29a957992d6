/*
 * Creates the operator side under the desktop's ownership and gives it the maker of its Qt
 * windows.
 */
#include "desktop/operator/OperatorSetup.h"

#include "desktop/operator/OperatorSide.h"
#include "desktop/operator/OperatorWindowsQt.h"

namespace varno::desktop {

void installOperator(Desktop& desktop) {
    auto* side = new OperatorSide(desktop);  // owned by the desktop
    side->setWindowMaker([&desktop] { return makeQtOperatorWindows(desktop); });
}

}  // namespace varno::desktop
