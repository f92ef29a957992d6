#pragma once
// Puts the operators' functions into a desktop.

namespace varno::desktop {

class Desktop;

void installOperator(Desktop& desktop);

}  // namespace varno::desktop
