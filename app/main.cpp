// Placeholder entry point until the application's start-up exists.
int main() { return 0; }
