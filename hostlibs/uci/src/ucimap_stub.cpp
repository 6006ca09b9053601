// Placeholder so the targets link while the library is being written.
#include <ucimap.h>

extern "C" {
// Each entry point ignores its arguments: init, parse, clean-up, set_changed and free_item do
// nothing, resize returns 0 without touching the list, and store and parse_section return
// UCI_ERR_UNKNOWN.
int ucimap_init(struct uci_map *) { return 0; }
void ucimap_cleanup(struct uci_map *) {}
void ucimap_set_changed(struct ucimap_section_data *, void *) {}
int ucimap_store_section(struct uci_map *, struct uci_package *, struct ucimap_section_data *) { return UCI_ERR_UNKNOWN; }
void ucimap_parse(struct uci_map *, struct uci_package *) {}
int ucimap_parse_section(struct uci_map *, struct uci_sectionmap *, struct ucimap_section_data *, struct uci_section *) { return UCI_ERR_UNKNOWN; }
void ucimap_free_item(struct ucimap_section_data *, void *) {}
int ucimap_resize_list(struct ucimap_section_data *, struct ucimap_list **, int) { return 0; }
}
