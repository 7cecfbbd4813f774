// Gives back every geometry, material and texture under a scene node.
import * as THREE from "three";

export function disposeTree(root: THREE.Object3D) {
  root.traverse((o) => {
    const mesh = o as THREE.Mesh;
    mesh.geometry?.dispose?.();
    const materials = Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : [];
    for (const m of materials) {
      for (const v of Object.values(m as unknown as Record<string, unknown>))
        if (v instanceof THREE.Texture) v.dispose();
      m.dispose();
    }
  });
}
