// Keeps the platform library non-empty until its first service lands.
namespace TR50::platform { int PlaceholderLink() { return 0; } }
