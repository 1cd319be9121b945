// cvpack <folder> <out.cvp>: packs every file below a folder into one pack
// file, members named by their paths relative to the folder.
#include <cstdio>
#include <string>

#include "core/file/packbuilder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cvpack <folder> <out.cvp>\n");
        return 2;
    }
    std::string error;
    int count = TR50::BuildPackFromFolder(argv[1], argv[2], &error);
    if (count < 0) {
        std::fprintf(stderr, "cvpack: %s\n", error.c_str());
        return 1;
    }
    std::printf("cvpack: %d files packed into %s\n", count, argv[2]);
    return 0;
}
