// The installer's own records in its private folder (kept parts, links it made): a damaged or
// planted one is read as nothing or as what it says, never as a name the system would take
// otherwise, and what is read writes back to the same.
#include "installer/engine/partial_download.h"
#include "installer/files/install_folder.h"
#include "installer/files/link_sweep.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto links = velmora::parse_link_record(text)) {
        for (const auto& [link, target] : *links) {
            if (link.empty() || target.empty() || target.find('\0') != std::string::npos)
                std::abort();
            for (const std::string& name : link) {
                if (name == "." || name == ".." || !velmora::is_plain_component(name))
                    std::abort();
            }
        }
        if (velmora::parse_link_record(velmora::link_record_text(*links)) != links)
            std::abort();
    }

    // A record is read only for the target it names; the first line of the input picks one.
    const std::size_t line = text.find('\n');
    velmora::FolderPath target;
    for (std::size_t start = 0; line != std::string_view::npos && start < line;) {
        const std::size_t end = std::min(text.find('/', start), line);
        if (end > start)
            target.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::string_view record_text = line == std::string_view::npos ? text : text.substr(line + 1);
    if (const auto record = velmora::parse_partial_record(record_text, target)) {
        if (velmora::parse_partial_record(velmora::partial_record_text(*record, target), target) != record)
            std::abort();
    }
    return 0;
}
