// The About box texts, taken from dialog template 1 so that the resource data stay the one place
// where user-visible texts live.
#include "dialogs/AboutDialogModel.h"

#include "resources/ui/UiResources.h"

namespace kestrova {

CAboutDialogModel::CAboutDialogModel() {
    const resources::DialogTemplate* t = resources::FindDialogTemplate(kTemplateId);
    if (!t) return;
    caption_ = std::string(t->caption);
    for (const resources::DialogControl& c : t->controls) {
        if (c.kind == resources::ControlKind::kStatic && text_.empty())
            text_ = std::string(c.caption);
        else if (c.id == kOkButtonId)
            okText_ = std::string(c.caption);
    }
}

}  // namespace kestrova
