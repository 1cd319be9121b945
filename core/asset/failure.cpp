// The process-wide failure reporter and its two log forms.
#include "core/asset/failure.h"

#include <atomic>
#include <string>

#include "core/base/log.h"

namespace TR50 {

namespace {

std::atomic<TFailure*> gFailure{nullptr};

TFailure& FallbackFailure()
{
    // Built on first use and never stored in gFailure, so Destroy cannot delete it.
    static TFailure fallback;
    return fallback;
}

}  // namespace

void TFailure::Report(const char* message, int line, const char* file)
{
    std::string text = file ? file : "";
    text += "(";
    text += std::to_string(line);
    text += "): ";
    text += message ? message : "";
    DebugOut(text.c_str());
}

void TFailure::Log(const char* message)
{
    DebugOut(message ? message : "");
}

void TFailure::Create()
{
    TFailure* fresh = new TFailure;
    TFailure* expected = nullptr;
    // Only a null pointer is replaced; a late or racing caller deletes its own object.
    if (!gFailure.compare_exchange_strong(expected, fresh))
        delete fresh;
}

void TFailure::Destroy()
{
    // The exchange gives the pointer to one caller, so a repeated Destroy deletes null harmlessly.
    delete gFailure.exchange(nullptr);
}

TFailure* TFailure::Get()
{
    TFailure* failure = gFailure.load();
    return failure ? failure : &FallbackFailure();
}

}  // namespace TR50
