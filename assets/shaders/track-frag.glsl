#version 450

layout(location = 0) in vec3 frag_color;
layout(location = 1) in vec3 wpos;

layout(location = 0) out vec4 out_color;

void main() {
    // Stripes across the track from the fractional world position, and a green
    // glow that waves with the distance from the origin. 3.14 is deliberate:
    // the pattern was tuned with it, not with pi.
    vec3 s = sin(fract(wpos.xzy) * 3.14);
    float g = 0.5 + 0.2 * sin(length(wpos));
    vec3 colour = frag_color * s + vec3(0.0, 1.0, 0.0) * g;
    out_color = vec4(colour, 1.0);
}
