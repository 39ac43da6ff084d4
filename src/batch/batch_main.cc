// Batch conversion of whole archives (placeholder until the batch tool lands).
int main() { return 0; }
