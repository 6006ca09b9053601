// Placeholder: the uci tool is being written.
int main() { return 255; }
