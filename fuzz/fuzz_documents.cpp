// The three documents and the section and field rules, as the installer reads them.
#include "installer/documents/documents.h"
#include "installer/engine/download.h"
#include "installer/base/server_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = velmora::parse_document(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok())
        return 0;
    const velmora::Document& document = parsed.document;
    for (const velmora::Profile& profile : {velmora::Profile{"posix"}, velmora::Profile{"nt"}}) {
        if (const auto files = velmora::section_files(profile, document)) {
            for (const velmora::DocumentEntry entry : *files) {
                const std::string key(entry.key());
                velmora::server_path(profile, key);
                // A size is a whole number of bytes or refused, never both; one that is there and
                // not null is never taken as no size.
                const velmora::StatedSize size = velmora::stated_size(entry);
                const auto written = entry.field("size");
                if ((size.bytes && size.error) || (written && !written->is_null() && !size.bytes && !size.error))
                    std::abort();
                if (const auto chunks = entry.chunks()) {
                    for (const auto* value : {&chunks->url, &chunks->sha256, &chunks->size}) {
                        if (*value && !chunks->object)
                            std::abort();  // members of something that is no object
                        if (*value)
                            (void)(*value)->dump();
                    }
                }
                for (const char* field : {"url", "filename", "sha256", "download_sha256", "size"}) {
                    if (const auto value = velmora::load_from_json(profile, key, document, field))
                        (void)value->dump();
                    velmora::load_text_from_json(profile, key, document, field);
                }
            }
        }
        // updater.json's "run" and java.json's "version", as the installer reads them.
        if (const auto run = document.run(velmora::updater_section(profile)); run && run->is_string())
            velmora::server_path(profile, run->get<std::string>());
        if (const auto version = document.version())
            (void)version->dump();
    }
    return 0;
}
