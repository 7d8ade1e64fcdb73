#include "commands/RunContext.h"

#include "commands/MyArgvHandlerBase.h"
#include "windows/ProcessFacts.h"

namespace addin {

const char applicationUnreachableText[]
    = "Excel is open but cannot be reached; run this as the same user and elevation as Excel, or close Excel";
const char applicationNotRespondingText[]
    = "Excel is open but not responding; wait until it responds or close it, then run this again";

namespace {

const char sessionZeroText[]
    = "this runs in session 0, where no user's Excel is visible; run it in the user's session";
const char localSystemText[] = "this runs as SYSTEM; add-ins belong to a user, so run it as that user";

// A fact that could not be read refuses nothing: the command goes on as it
// would have without the check.
bool RefuseSessionZero(const ProcessFacts& facts)
{
    if (facts.sessionKnown && facts.sessionId == 0) {
        PrintErrorText(sessionZeroText);
        return true;
    }
    return false;
}

}  // namespace

bool RefuseOutsideUserSession()
{
    return RefuseSessionZero(CurrentProcessFacts());
}

bool RefuseOutsideUserAccount()
{
    const ProcessFacts facts = CurrentProcessFacts();
    if (RefuseSessionZero(facts)) {
        return true;
    }
    if (facts.accountKnown && facts.localSystem) {
        PrintErrorText(localSystemText);
        return true;
    }
    return false;
}

}  // namespace addin
