#pragma once
// Puts the engine side into a desktop: the engine run, the lists, the
// start-up continuation, the polling timers, the server check and the SAS70
// switch. VARNOFTR's main block calls it before start-up runs.

namespace varno::desktop {

class Desktop;
class EngineSide;

EngineSide& installEngineSide(Desktop& desktop);

}  // namespace varno::desktop
