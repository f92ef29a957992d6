#pragma once
// Creation of a mail object by its programmatic name and use by member
// names, matched without regard to case, as the mail helper drives it.
// "Postvaline.clsSendMail" gives our clsSendMail.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varno::mail {

class MailObject {
  public:
    virtual ~MailObject();
    // False when the object has no such property.
    virtual bool setProperty(std::string_view name, const std::string& value) = 0;
    // nullopt when the object has no such property.
    virtual std::optional<std::string> property(std::string_view name) const = 0;
    // A method without arguments; nullopt when there is none or it gives no truth value.
    virtual std::optional<bool> call(std::string_view method) = 0;
    // The explanation of the last failure the object reported ("" when none).
    virtual std::string lastFailure() const { return {}; }
};

struct CreateError {
    long number = 0;
    std::string description;
};

// nullptr, with the error, when no class answers to the name.
std::unique_ptr<MailObject> createMailObject(std::string_view progId, CreateError& error);

} // namespace varno::mail
