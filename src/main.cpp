// Process entry of the system-events plugin.
int main() { return 0; }
