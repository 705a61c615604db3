#include "installer/files/link_sweep.h"

#include "installer/log.h"

#include <algorithm>

namespace velmora {

void LinkSweep::after_download()
{
    if (!links_)
        links_ = folder_.links();
    check();
}

void LinkSweep::after_unpack()
{
    links_ = folder_.links();
    check();
}

void LinkSweep::check()
{
    std::erase_if(*links_, [this](const FolderPath& link) {
        std::string error;
        if (folder_.kind_of(link, error) != InstallFolder::Kind::link)
            return true;  // replaced by a file, or gone
        std::string reason;
        if (folder_.link_stays_inside(link, reason))
            return false;
        if (auto failure = folder_.remove_file(link))
            debug_print("Cannot remove the link " + render(folder_.native_path(link)) + " (" + reason + "): "
                        + *failure);
        else
            debug_print("Removed the link " + render(folder_.native_path(link)) + ": " + reason + ".");
        return true;
    });
}

}  // namespace velmora
