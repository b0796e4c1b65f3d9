// Keeps the support library non-empty.
namespace tk930s_test_support {}
