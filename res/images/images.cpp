// Nothing to compile: qt_add_resources builds the pictures of tess_images into an object
// library of their own and links it into whatever links tess_images, but CMake wants a
// static library to have at least one source file of its own.
