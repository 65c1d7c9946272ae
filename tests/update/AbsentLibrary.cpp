// A library that is never on the search path of the programs linked against it: they stand for a
// release built against a library this machine lacks.
int absentLibraryValue() { return 0; }
