// kvl-harness: the real dispatcher behind a loopback HTTP bridge, for browser tests.
int main() { return 0; }
