// The player window and main loop live in this folder.
namespace orl_shell_anchor {}
