// Keeps the base library non-empty until its first file lands.
namespace TR50 { int BasePlaceholderLink() { return 0; } }
