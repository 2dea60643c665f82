// Platform layers (SDL2 and test backends) are added beside this file.
namespace orl_platform_anchor {}
