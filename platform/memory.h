// The program's heap. In the play, tool and benchmark builds malloc and
// free (and so new and delete, the libraries' included) are mimalloc's,
// linked in by the build; the sanitizer builds keep the sanitizers' own.
#pragma once

namespace TR50 {

// Has the heap back its memory with 2 MB pages where the system gives them
// on request (transparent huge pages): fresh memory is then faulted in by
// 2 MB rather than 4 KB (a large floor's build touches a few hundred
// megabytes; by 4 KB pages their faults took about a fifth of it). Does
// nothing where the heap is not mimalloc's. Called first thing in main:
// memory the heap took before keeps its pages.
void UseLargeMemoryPages();

}  // namespace TR50
