// Shared test helpers live in this folder.
namespace orl_test_support_anchor {}
