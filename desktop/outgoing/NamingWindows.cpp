#include "desktop/outgoing/NamingWindows.h"

#include "desktop/outgoing/IntakeParameters.h"

namespace varno::desktop {

namespace {

class NamingWindows : public NamingDialogs {
public:
    std::optional<std::string> chooseFile(const FileChoice&) override { return std::nullopt; }
    std::optional<std::string> PRename(const ShortNameAsk&) override { return std::nullopt; }
    Destination Pyaad(const std::string&) override { return Destination::Cancel; }
    std::optional<std::string> ChoseDir(const std::string&) override { return std::nullopt; }
    bool PRenNoh(const std::string&, const std::string&) override { return false; }
    bool PKlita(IntakeParameters&) override { return false; }
};

}  // namespace

std::unique_ptr<NamingDialogs> makeNamingWindows() { return std::make_unique<NamingWindows>(); }

}  // namespace varno::desktop
