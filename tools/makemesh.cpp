// Writes walk-mesh files (".dcombo") from their text form (see
// tools/meshtext.h, docs/meshes.md): each source <name>.mesh becomes <name>.dcombo
// in the output folder. The output depends only on the source, so running
// it again writes the same bytes.
//
//   makemesh <output folder> <source.mesh>...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/meshtext.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: makemesh <output folder> <source.mesh>...\n");
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string source = argv[i];
        std::ifstream in(source, std::ios::binary);
        std::string text;
        if (in) {
            // One byte beyond the bound is enough to refuse an oversized file.
            text.resize(TR50Tools::kMeshTextMaxBytes + 1);
            in.read(text.data(), std::streamsize(text.size()));
            text.resize(size_t(in.gcount()));
        }
        TR50Tools::DcomboSpec spec;
        std::string error;
        std::vector<std::string> warnings;
        if (!in.eof() && !in) {
            fprintf(stderr, "makemesh: cannot read %s\n", source.c_str());
            ++failures;
            continue;
        }
        const bool parsed = TR50Tools::ParseMeshText(text, spec, error, &warnings);
        for (const std::string& warning : warnings)
            fprintf(stderr, "makemesh: %s: warning: %s\n", source.c_str(), warning.c_str());
        if (!parsed) {
            fprintf(stderr, "makemesh: %s: %s\n", source.c_str(), error.c_str());
            ++failures;
            continue;
        }
        size_t slash = source.find_last_of('/');
        std::string name = source.substr(slash == std::string::npos ? 0 : slash + 1);
        if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
        const std::string target = folder + "/" + name + ".dcombo";
        std::vector<uint8_t> bytes = TR50Tools::WriteDcombo(spec);
        std::ofstream out(target, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            fprintf(stderr, "makemesh: cannot write %s\n", target.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
