import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import * as THREE from "three";
import { afterEach, describe, expect, it, vi } from "vitest";

// No WebGL here: the stage is a real scene with a renderer that draws nothing.
const scenes: THREE.Scene[] = [];
vi.mock("./stage", () => ({
  createStage: (host: HTMLDivElement) => {
    const scene = new THREE.Scene();
    scenes.push(scene);
    const domElement = document.createElement("canvas");
    host.appendChild(domElement);
    const camera = new THREE.PerspectiveCamera();
    return {
      renderer: { domElement, capabilities: { getMaxAnisotropy: () => 1 }, render: () => {}, setSize: () => {} },
      scene,
      camera,
      controls: { target: new THREE.Vector3(), update: () => {}, addEventListener: () => {}, dispose: () => {} },
      dispose: () => {},
    };
  },
  followHostSize: () => () => {},
}));
import ModelViewer from "./ModelViewer";

// A glTF of one triangle, as text: the loader reads JSON as well as GLB.
const triangle = btoa(JSON.stringify({
  asset: { version: "2.0" },
  scene: 0,
  scenes: [{ nodes: [0] }],
  nodes: [{ mesh: 0, name: "body" }],
  meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
  buffers: [{ byteLength: 36, uri: "data:application/octet-stream;base64," + btoa(String.fromCharCode(
    ...new Uint8Array(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]).buffer))) }],
  bufferViews: [{ buffer: 0, byteLength: 36 }],
  accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] }],
}));

const figure = () => scenes.at(-1)?.getObjectByName("Roblox size");
const shown = async (props: { showScale?: boolean }) => {
  render(<ModelViewer glb={triangle} {...props} />);
  await act(async () => {
    await vi.waitFor(() => expect(scenes.at(-1)?.getObjectByName("body")).toBeTruthy(), { timeout: 10_000 });
  });
};

afterEach(() => {
  cleanup();
  scenes.length = 0;
});

describe("ModelViewer", () => {
  it("shows the Roblox size figure and its toggle only when asked", async () => {
    await shown({});
    expect(figure()).toBeUndefined();
    expect(screen.queryByLabelText("Roblox size")).toBeNull();
    cleanup();

    await shown({ showScale: true });
    expect(figure()?.visible).toBe(true);
    const toggle = screen.getByLabelText("Roblox size") as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    fireEvent.click(toggle);
    expect(figure()?.visible).toBe(false);
    fireEvent.click(toggle);
    expect(figure()?.visible).toBe(true);
  });
});
