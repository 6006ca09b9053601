/*
 * Fills the ubus reply of the config method from a ConfigReport. It adds the path when one was
 * given, the load flag, the settings in force, the device and alarm sections reached through their
 * indices into the mapped package, and the warnings.
 */
#include "config_reply.h"

#include "daemonkit/config_reply.h"

namespace regwatch
{

void build_config_reply(blob_buf &buf, const ConfigReport &report)
{
    const MappedConfig &mapped = *report.mapped;
    const Config &config = mapped.config;
    blob_buf_init(&buf, 0);
    if (report.path)
        blobmsg_add_string(&buf, "path", report.path);
    blobmsg_add_u8(&buf, "loaded", mapped.loaded);
    void *settings = blobmsg_open_table(&buf, "settings");
    blobmsg_add_u32(&buf, "queue_size", static_cast<uint32_t>(config.settings.queue_size));
    blobmsg_add_string(&buf, "state_file", config.settings.state_file.c_str());
    blobmsg_close_table(&buf, settings);
    // Each array lists only the sections that became a device or alarm of config, in config order,
    // because the index lists of MappedConfig are followed.
    for (const auto &[name, indices] : {std::pair{"devices", &mapped.device_sections},
                                        std::pair{"alarms", &mapped.alarm_sections}}) {
        std::vector<const daemonkit::MappedSection *> sections;
        for (std::size_t index : *indices)
            sections.push_back(&mapped.package.sections[index]);
        daemonkit::add_section_array(buf, name, sections);
    }
    daemonkit::add_warnings(buf, mapped.warnings());
}

} // namespace regwatch
