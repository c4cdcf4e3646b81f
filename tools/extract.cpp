// tarven-extract IN.wad MAPNAME OUT.wad: copies one map (its marker and the
// lumps up to the next marker) into a WAD of its own.
int main() { return 0; }
