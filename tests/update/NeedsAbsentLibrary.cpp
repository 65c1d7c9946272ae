// An executable, or with GAUGELET_UI_ENTRY an interface module, that cannot load here: it needs
// the absent library.
int absentLibraryValue();

#ifdef GAUGELET_UI_ENTRY
extern "C" __attribute__((visibility("default"))) int gaugelet_ui_main(int, const char*, int, int, char**) {
    return absentLibraryValue();
}
#else
int main() { return absentLibraryValue(); }
#endif
