// The program of a floor check: it only links one room of the kit, whole,
// with the rooms below it (see the top CMakeLists.txt). It is never run.
int main() { return 0; }
