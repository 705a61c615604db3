// The three documents and the section and field rules, as the installer reads them.
#include "installer/server/documents.h"
#include "installer/server_path.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = velmora::parse_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok())
        return 0;
    const velmora::Json& document = parsed.document;
    for (const velmora::Profile& profile : {velmora::Profile{"posix"}, velmora::Profile{"nt"}}) {
        const auto section = velmora::manifest_section(profile);
        if (section && document.is_object() && document.contains(*section) && document[*section].is_object()
            && document[*section].contains("files") && document[*section]["files"].is_object()) {
            for (const auto& item : document[*section]["files"].items()) {
                velmora::server_path(profile, item.key());
                for (const char* field : {"url", "filename", "sha256"}) {
                    if (const auto value = velmora::load_from_json(profile, item.key(), document, field))
                        (void)value->dump();
                    velmora::load_text_from_json(profile, item.key(), document, field);
                }
            }
        }
        // updater.json's "run" and java.json's "version", as the installer reads them.
        if (document.is_object()) {
            const auto updater = document.find(velmora::updater_section(profile));
            if (updater != document.end() && updater->is_object() && updater->contains("run")) {
                const auto& run = (*updater)["run"];
                if (run.is_string())
                    velmora::server_path(profile, run.get<std::string>());
            }
            const auto version = document.find("version");
            if (version != document.end())
                (void)version->dump();
        }
    }
    return 0;
}
