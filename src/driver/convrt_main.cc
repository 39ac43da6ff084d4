// The console converter of one station-month of synoptic records into a day table.
int main() { return 0; }
