// Configuration of wirepost: the UCI package "sms" and its listing.
#pragma once

// Loads the package "sms" from config_path (libuci's default directory when null) into
// forward_targets. Prints "Error getting configuration file" when it cannot be loaded.
void load_forward_config(const char *config_path);

// Prints every record and hands the server and port of the last one to the TCP link.
void print_forward_config();
